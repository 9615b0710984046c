// One player of the overwrite-stream benchmark (run_overwrite_stream.py).  "w <bytes>" writes that
// many bytes over the player's own file and answers "w"; "s" saves this
// object (a mapping of 1,000 entries) and answers "s"; "storm <kind> <n>"
// makes n saves of about 1 KiB at once and answers "storm": "save" has n
// objects save themselves, "overwrite" writes over n files with write_file,
// "rename" writes n new files and renames each over one of those, "form"
// has the n objects save themselves to files of their own in the other form
// than the storm before (compressed over a plain save, plain over a
// compressed one), "make" writes n files to free names and "remove" removes
// them, and "new" writes n files at free names, in a directory of their own
// made for the storm; any other line comes back as it is.
mapping kept = ([]);
string text = "";
nosave object *savers = ({});
nosave int storms, forms;

void logon() {
  for (int i = 0; i < 1000; i++) kept["key " + i] = ({ i, "value " + i });
}

void storm(string kind, int n) {
  string dir = "/data/overwrites/storm/";
  string line = sprintf("%'x'1023s\n", "storm " + (++storms));
  if (file_size(dir) != -2) mkdir(dir);
  if (kind == "save" || kind == "form") {
    // The form storms save compressed first, then plain, and so on.
    int flags = kind == "form" ? (++forms % 2) * 2 : 0;
    while (sizeof(savers) < n) savers += ({ clone_object("/bench/helper/storm_saver") });
    for (int i = 0; i < n; i++) savers[i]->save(dir + kind + i, storms, flags);
  } else if (kind == "make") {
    for (int i = 0; i < n; i++) write_file(dir + "made" + i, line, 1);
  } else if (kind == "remove") {
    for (int i = 0; i < n; i++) rm(dir + "made" + i);
  } else if (kind == "overwrite") {
    for (int i = 0; i < n; i++) write_file(dir + i, line, 1);
  } else if (kind == "rename") {
    for (int i = 0; i < n; i++) {
      write_file(dir + i + ".new", line, 1);
      rename(dir + i + ".new", dir + i);
    }
  } else if (kind == "new") {
    string fresh = dir + "new" + storms + "/";
    mkdir(fresh);
    for (int i = 0; i < n; i++) write_file(fresh + i, line, 1);
  }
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
  } else if (line[0..5] == "storm ") {
    string kind;
    int n;
    sscanf(line, "storm %s %d", kind, n);
    storm(kind, n);
    write("storm\n");
  } else {
    write(line + "\n");
  }
}
