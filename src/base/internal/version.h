// The build's identity, fixed when the program is built.  The start-up
// banner and the predefined macros __VERSION__ and __PROJECT_VERSION__ all
// show these texts, so a world can tell from LPC which build it runs on.
#pragma once

// "zorvane YYYYMMDD-<commit>-<tree>": the build date, then the revision tags
// of the source tree the build was configured from ("0-0" outside git).
const char *build_version();

// The platform the build is for, as the banner and __ARCH__ name it.
const char *build_platform();
