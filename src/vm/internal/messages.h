// Delivering text to objects: to a connected user's connection, or through
// the "catch_tell" and "receive_message" applies.  These sit under the say,
// tell_object, tell_room, write, shout and message efuns and the shutdown's
// notice.  Main thread only.
#pragma once

#include <cstddef>

struct array_t;
struct object_t;
struct svalue_t;

// Tells ob len bytes of text: nothing for a missing or destructed ob (but
// "]" and the text on standard error under "noninteractive stderr write");
// a connected ob gets the bytes unless "interactive catch tell" is on;
// otherwise "catch_tell" with a copy of the text.
void tell_object(object_t *ob, const char *text, size_t len);
// Tells the text to everyone near the speaker (the command giver, or the
// current object when it is living): its environment, the livings beside it
// and inside it, except the objects of avoid.
void say(const char *text, size_t len, array_t *avoid);
// Tells the message (string, int, float or object name) to every living or
// connected object in room except those of avoid.  Other kinds raise the
// bad-argument error for argument 2 of tell_room.
void tell_room(object_t *room, svalue_t *message, array_t *avoid);
// Sends the text of a value to the command giver (the write efun).
void print_svalue(svalue_t *value);
// "receive_message"(cls, message) on each target of scope (objects, or names
// found and loaded) that is living or connected and not in exclude; with
// recurse, a target that is neither passes the message to its inventory.
void do_message(svalue_t *cls, svalue_t *message, array_t *scope, array_t *exclude, int recurse);
