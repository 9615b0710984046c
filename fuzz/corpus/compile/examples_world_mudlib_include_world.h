// Names shared by the example world's objects.
#ifndef WORLD_H
#define WORLD_H

#define ROOT_UID "Root"
#define BACKBONE_UID "World"
#define PRELOADS ({ "/daemon/clock" })

#endif
