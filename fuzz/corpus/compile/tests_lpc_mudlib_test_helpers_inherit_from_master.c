// The master supplies the source of /test/helpers/inherit/generated.
inherit "/test/helpers/inherit/generated";
int twice() { return answer() * 2; }
