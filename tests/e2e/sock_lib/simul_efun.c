// No simulated efuns are needed by the socket tests.
