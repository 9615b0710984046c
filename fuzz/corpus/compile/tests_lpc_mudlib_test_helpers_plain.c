// An object that can give up its euid, for the uid tests.
int drop_euid() { return seteuid(0); }
