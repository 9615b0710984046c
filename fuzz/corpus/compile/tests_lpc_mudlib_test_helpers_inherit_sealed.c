/* Supplies a seal() that inheritors may call but not redefine, because it is nomask. */
nomask int seal() { return 1; }
