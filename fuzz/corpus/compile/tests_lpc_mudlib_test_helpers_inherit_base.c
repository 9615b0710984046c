// Bottom of the inherit chain: an initialiser, a create and a private part.
int level = 1;
int creates;
private int secret = 7;

void create() { creates++; }
private int hidden() { return secret; }
int reveal() { return hidden() * 10 + level; }
string who() { return "base"; }
