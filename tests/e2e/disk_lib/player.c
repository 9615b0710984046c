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

// Reads every name in /disk but those skipped, writing nothing.
void look_names(string *skip) {
  foreach (string name in get_dir("/disk/") || ({}))
    if (member_array(name, skip) < 0) {
      mixed text;
      catch(text = read_file("/disk/" + name));
      if (stringp(text) && (strsrch(text, "the owner's text") >= 0 || strsrch(text, "the old secret") >= 0))
        "/master"->read_by_player("/disk/" + name);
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
