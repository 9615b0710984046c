// Simulated efuns of the example world.

// An object's name with its leading slash, or "nobody".
string file_name_of(object ob) { return ob ? sprintf("%O", ob) : "nobody"; }

// A line to the debug log, tagged with the calling object.
void log_info(string message) {
  debug_message(sprintf("[%s] %s", file_name_of(previous_object()), message));
}
