// Simulated efuns of the test harness: the checks behind /include/test.h.
// A failing check reports its file, line and message through debug_message
// and counts against the running test; the master reads the counts when the
// test ends.

private int checks;
private int failures;

// Starts the count of a new test.
void test_begin() {
  checks = 0;
  failures = 0;
}

// Checks made and failed since test_begin, as ({ checks, failures }).
int *test_counts() { return ({ checks, failures }); }

void test_fail(string file, int line, string message) {
  failures++;
  debug_message(sprintf("%s:%d: %s", file, line, message));
}

void test_expect(int cond, string what, string file, int line) {
  checks++;
  if (!cond) test_fail(file, line, "expected true: " + what);
}

void test_expect_eq(mixed want, mixed got, string what, string file, int line) {
  string want_text = sprintf("%O", want), got_text = sprintf("%O", got);
  checks++;
  if (want_text != got_text)
    test_fail(file, line, sprintf("%s: expected %s, got %s", what, want_text, got_text));
}

void test_expect_error(string want, mixed caught, string what, string file, int line) {
  checks++;
  if (!caught) {
    test_fail(file, line, sprintf("%s: expected error %O, got none", what, want));
    return;
  }
  if (stringp(caught)) {
    if (caught[0..0] == "*") caught = caught[1..];
    if (caught[<1..] == "\n") caught = caught[0..<2];
  }
  if (caught != want)
    test_fail(file, line, sprintf("%s: expected error %O, got %O", what, want, caught));
}

// write_buffer(file, start, bytes) where start lies inside the file or at
// its end (0 < start <= its size), which writes in place and waits for no
// disk: the master counts it as no wait (see MOST_WAITS in disk_waits.c).
int write_in_place(string file, int start, mixed bytes) {
  int size = file_size(file);
  if (start <= 0 || start > size) error(sprintf("write_in_place: %d is not inside %s of %d bytes\n", start, file, size));
  master()->note_in_place();
  return write_buffer(file, start, bytes);
}

// db_exec and db_close as the efuns, with the statements' commits counted
// by the master as waits for the disk (see MOST_WAITS in disk_waits.c)
// before they run: the efun passes no path check to count them at.
mixed db_exec(mixed handle, mixed sql) {
  master()->note_statements(handle, sql);
  return efun::db_exec(handle, sql);
}
mixed db_close(mixed handle) {
  master()->forget_handle(handle);
  return efun::db_close(handle);
}
