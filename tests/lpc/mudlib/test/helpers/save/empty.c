// No variables at all.
mixed do_save_text() { return save_object(); }
