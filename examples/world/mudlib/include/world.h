// Names shared by the example world's objects.
#ifndef WORLD_H
#define WORLD_H

#define ROOT_UID "Root"
#define BACKBONE_UID "World"
#define CLOCK_D "/daemon/clock"
#define PRELOADS ({ CLOCK_D, START_ROOM })
#define LOGIN_OB "/obj/login"
#define USER_OB "/obj/user"
#define START_ROOM "/domains/start/room"

#endif
