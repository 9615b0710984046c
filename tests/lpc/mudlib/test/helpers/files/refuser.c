// An object the master lets neither read nor write: each function runs one
// file efun on its behalf.
int refuse_writes() { return 1; }
// Zero until allow_reads sets it, so a fresh object answers 1 to refuse_reads as well as to
// refuse_writes.
int reads_allowed;
int refuse_reads() { return !reads_allowed; }
void allow_reads(int on) { reads_allowed = on; }

mixed do_read_file(string f) { return read_file(f); }
mixed do_read_bytes(string f) { return read_bytes(f); }
mixed do_read_buffer(string f) { return read_buffer(f); }
mixed do_write_file(string f) { return write_file(f, "x"); }
// Start 0 puts the single byte at the front of the file.
mixed do_write_bytes(string f) { return write_bytes(f, 0, "x"); }
mixed do_write_buffer(string f) { return write_buffer(f, 0, "x"); }
mixed do_get_dir(string f) { return get_dir(f); }
mixed do_stat(string f) { return stat(f); }
mixed do_file_size(string f) { return file_size(f); }
mixed do_mkdir(string f) { return mkdir(f); }
mixed do_rm(string f) { return rm(f); }
mixed do_rmdir(string f) { return rmdir(f); }
mixed do_rename(string a, string b) { return rename(a, b); }
// Reads one path and writes the other, so both answers matter here: after allow_reads(1),
// refuse_writes still returns 1.
mixed do_cp(string a, string b) { return cp(a, b); }
mixed do_save_object(string f) { return save_object(f); }
mixed do_restore_object(string f) { return restore_object(f); }
mixed do_compress_file(string f) { return compress_file(f); }
