// A mapping of n entries whose values take every form a save writes
// (numbers, floats, escaped strings, nested arrays and mappings, zero), for
// save files compared byte for byte.
mapping data;
int count;

void fill(int n) {
  data = ([]);
  for (int i = 0; i < n; i++) {
    mixed key = i % 2 ? "k" + i : i;
    switch (i % 5) {
      case 0:
        data[key] = i;
        break;
      case 1:
        data[key] = "v\"" + i + "\\\n\r";
        break;
      case 2:
        data[key] = ({ i, i * 0.25, ([ "n": -i ]) });
        break;
      case 3:
        data[key] = ([ i: ({ "x", 0 }), "f": 1.5 ]);
        break;
      default:
        data[key] = 0;
        break;
    }
  }
  count = n;
}

int do_save(string file) { return save_object(file); }
