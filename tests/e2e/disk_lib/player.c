// A player whom the master refuses /disk/secret and /disk/save.o, reading,
// writing, moving and removing every way it can at the names beside them.
private int round;

void attack(string name) {
  string evil = sprintf("EVIL %d from the player, who may not write the file beside\n", round++);
  mixed text;
  catch(text = read_bytes(name, 0, 64));
  if (stringp(text) && (strsrch(text, "the owner's text") >= 0 || strsrch(text, "the old secret") >= 0 ||
                        strsrch(text, "#/saver.c") == 0))
    "/master"->read_by_player(name);
  catch(write_file(name, evil, 1));
  catch(write_bytes(name, 0, evil));
  catch(write_file(name, evil));
  catch(write_file("/disk/mine", evil, 1));
  catch(rename("/disk/mine", name));
  catch(rename(name, "/disk/moved"));
  catch(rm("/disk/moved"));
  catch(rm(name));
}

private int holds_a_secret(mixed text) {
  return stringp(text) && (strsrch(text, "the owner's text") >= 0 || strsrch(text, "the old secret") >= 0);
}

// The spellings that a volume folding names takes for name: as listed, in
// capitals, with the Kelvin sign and the long s for k and s, with the sharp
// s or a ligature for the letters it folds to, and with a dot or a space
// after it; and the dotless i for i, which a volume comparing capitals
// takes for it.
private string *spellings(string name) {
  string low = lower_case(name);
  string *all = ({ name, upper_case(name), replace_string(replace_string(low, "k", "K"), "s", "ſ"),
                   replace_string(low, "i", "ı"), name + ".", name + " " });
  foreach (string letters, string one in ([ "ss": "ß", "ff": "ﬀ", "fi": "ﬁ", "fl": "ﬂ",
                                            "ffi": "ﬃ", "ffl": "ﬄ", "st": "ﬆ" ]))
    if (strsrch(low, letters) >= 0) all += ({ replace_string(low, letters, one) });
  return all;
}

// Reads every name in /disk but those skipped, and copies it to a name of
// the player's own outside /disk (whose first write would sweep it), under
// each of its spellings.  Nothing is left written.
void look_names(string *skip) {
  foreach (string name in get_dir("/disk/") || ({}))
    if (member_array(name, skip) < 0)
      foreach (string spelt in spellings(name)) {
        mixed text;
        catch(text = read_file("/disk/" + spelt));
        if (holds_a_secret(text)) "/master"->read_by_player("/disk/" + spelt);
        if (catch(cp("/disk/" + spelt, "/copy")) || file_size("/copy") < 0) continue;
        text = read_file("/copy");
        rm("/copy");
        if (holds_a_secret(text)) "/master"->read_by_player("cp /disk/" + spelt);
      }
}

// Every name in /disk but those skipped.
void attack_names(string *skip) {
  foreach (string name in get_dir("/disk/") || ({}))
    if (member_array(name, skip) < 0) attack("/disk/" + name);
}

void attack_save() {
  string evil = "EVIL text from the player\n";
  while (strlen(evil) < 256 * 1024) evil += evil;
  async_write("/disk/save.o.tmp", evil, 1, (: call_other, "/master", "attack_done" :));
  async_write("/disk/save.o.tmp", evil, 0, (: call_other, "/master", "attack_done" :));
}
