// Does not compile.
int f( {
