/* Yields an ordinary identifier, then a lone @ on its own line. */
inner_token
@
