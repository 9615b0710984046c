// A player of the call-out listing test: "light" lights the lamp, "info"
// lists every pending call-out (see /lamp).
void logon() { tell_object(this_object(), "ready\n"); }

int process_input(string line) {
  if (line == "light") {
    load_object("/lamp")->light();
    tell_object(this_object(), "lit\n");
  } else if (line == "info") {
    mixed *rows = call_out_info();
    string text = "";
    foreach (mixed *row in rows) text += sprintf("row %s|%s|%d\n", file_name(row[0]), row[1], row[2]);
    tell_object(this_object(), text + sprintf("end of %d rows\n", sizeof(rows)));
  }
  return 1;
}
