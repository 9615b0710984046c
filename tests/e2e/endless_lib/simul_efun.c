// No simulated efuns: the configuration names this file.
