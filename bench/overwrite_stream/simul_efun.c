// No simulated efuns.
