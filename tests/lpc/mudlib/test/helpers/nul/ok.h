// What the master's include_file answer cut at a NUL would include.
