// Where every player and listener stands.
