/*
 * Unevenly indented LPC that runs through a continued macro, literals, nested branches and loops,
 * a switch and a text block.
 */
#include <std.h>
#define TWICE(x) \
  ((x) + \
   (x))

inherit "/std/room";

/* A block comment
   that goes on. */
string *names = ({
"alpha",
   "beta",
      });

mapping m = ([
"a" : 1,
  ]);

int count(int n) {
int total = 0;
      
for (int i = 0; i < n; i++) {
if (i % 2)
total += i;
else if (i % 3)
total -= i;
else {
total++;
}
}
while (total > 100)
total /= 2;
// The body runs before the test, so even a zero total drops to -1.
do {
total--;
} while (total > 50);
foreach (string s in names) {
total += sizeof(s);
}
return total;
}

void describe(int x) {
switch (x) {
case 1:
write("one\n");
break;
default:
write("other\n");
}
string text = @END
  this text
     stays as it is
END;
// a line comment
    call_out((: describe, 1 :), 2);
}
