// terminal_colour over size lines of coloured text, wrapped at 40 columns
// with continuation lines indented by 4.  prepare() builds the text outside
// the timing; the checksum is the number of lines of the result.
string text;
mapping codes = ([ "RED": "\e[31m", "BOLD": "\e[1m", "RESET": "\e[0m" ]);

void prepare(int n) {
  string *lines = allocate(n);
  int i;
  for (i = 0; i < n; i++)
    lines[i] = "%^BOLD%^" + sprintf("%06d", i) + "%^RESET%^ the quick %^RED%^brown fox%^RESET%^"
               " jumps over the lazy dog and keeps on running";
  text = implode(lines, "\n");
}

int run(int n) {
  return sizeof(explode(terminal_colour(text, codes, 40, 4), "\n"));
}
