// A player whom the master refuses /disk/secret and /disk/save.o, writing
// every way it can at the names beside them.
private int round;

void attack(string name) {
  string evil = sprintf("EVIL %d from the player, who may not write the file beside\n", round++);
  catch(write_file(name, evil, 1));
  catch(write_bytes(name, 0, evil));
  catch(write_file(name, evil));
  catch(write_file("/disk/mine", evil, 1));
  catch(rename("/disk/mine", name));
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
