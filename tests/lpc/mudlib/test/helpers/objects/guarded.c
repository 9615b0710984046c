// A victim the master does not let anyone shadow.
string query_name() { return "guarded"; }
