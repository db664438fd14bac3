#pragma once

// Makes sure descriptors 0, 1 and 2 are open, so that no file a program
// opens can take one of their numbers and receive its report or log lines.
// A closed one gets the null device (or "/" where /dev/null is not the null
// device: writes to a directory fail harmlessly, while a regular file put
// there would keep them). Returns -1, or the closed descriptor that nothing
// could be opened in, with errno set.
int keepStandardFdsOpen();
