// One player of the overwrite-stream benchmark (run_overwrite_stream.py).  "w <bytes>" writes that
// many bytes over the player's own file and answers "w"; "s" saves this
// object (a mapping of 1,000 entries) and answers "s"; any other line comes
// back as it is.
mapping kept = ([]);
string text = "";

void logon() {
  for (int i = 0; i < 1000; i++) kept["key " + i] = ({ i, "value " + i });
}

void process_input(string line) {
  if (line[0..1] == "w ") {
    int n = to_int(line[2..]);
    if (sizeof(text) != n) {
      string piece = "0123456789abcdef";
      text = piece;
      while (sizeof(text) < n) text += text;
      text = text[0..n - 1];
    }
    write_file("/data/overwrites/" + replace_string(file_name(this_object()), "/bench/helper/overwrite_player#", ""), text, 1);
    write("w\n");
  } else if (line == "s") {
    save_object("/data/overwrites/save" + replace_string(file_name(this_object()), "/bench/helper/overwrite_player#", ""));
    write("s\n");
  } else {
    write(line + "\n");
  }
}
