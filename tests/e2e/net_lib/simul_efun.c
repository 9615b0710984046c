// No simulated efuns are needed by the connection tests.
