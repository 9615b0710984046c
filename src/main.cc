int driver_main(int argc, char **argv);

int main(int argc, char **argv) { return driver_main(argc, argv); }
