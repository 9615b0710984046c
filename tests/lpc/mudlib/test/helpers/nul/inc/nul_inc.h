// What the master's include path cut at a NUL would find.
