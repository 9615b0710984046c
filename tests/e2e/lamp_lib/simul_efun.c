// The call-out listing tests need no simulated efuns.
