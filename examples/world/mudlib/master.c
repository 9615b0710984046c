// Master object of the example world: identities, permissions and start-up
// policy for everything else in this mudlib.

#include <world.h>

// Identities: objects under /domains/<name>/ belong to <name>; the rest of
// the mudlib to the world itself.
string get_root_uid() { return ROOT_UID; }
string get_bb_uid() { return BACKBONE_UID; }

string creator_file(string file) {
  string *parts = explode(file, "/");
  if (sizeof(parts) > 2 && parts[0] == "domains") return parts[1];
  return BACKBONE_UID;
}
string author_file(string file) { return creator_file(file); }
string domain_file(string file) { return creator_file(file); }

// Everything in the mudlib may be read; nothing is written yet.
int valid_read(string file, mixed who, string func) { return 1; }
int valid_write(string file, mixed who, string func) { return 0; }
int valid_seteuid(object ob, string euid) { return getuid(ob) == ROOT_UID || getuid(ob) == euid; }

// Start-up: the objects to load before anyone connects.
string *epilog(int load_empty) { return PRELOADS; }

void preload(string file) {
  mixed err = catch(load_object(file));
  if (err) debug_message(sprintf("Preloading %s failed: %s", file, err));
}

// A new connection on any port gets its own login object.
object connect(int port) { return clone_object(LOGIN_OB); }

// "-f" flags: none are known yet; the driver goes on starting.
int flag(string text) {
  debug_message(sprintf("No such flag: %s", text));
  return 1;
}

// Uncaught errors: the player whose command failed is told so, and the
// error goes to the debug log with the time and its location.
string error_handler(mapping err, int caught) {
  string text = err["error"];
  if (caught) return 0;
  if (text[0..0] == "*") text = text[1..];
  if (text[<1..] == "\n") text = text[0..<2];
  if (this_player() && interactive(this_player())) {
    tell_object(this_player(), "Something went wrong: your command failed.\n");
  }
  return sprintf("[%s] %s  in %s line %d\n", CLOCK_D->stamp(), text, err["file"] || "?",
                 err["line"]);
}
