// Through a link in its own folder to a folder below the face.
#include "ui/below/session_types.h"
