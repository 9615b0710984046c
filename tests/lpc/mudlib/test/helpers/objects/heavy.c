// Clones of this blueprint are counted by children().
int weight = 5;
