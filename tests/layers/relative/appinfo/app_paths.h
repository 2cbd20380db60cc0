// A header below the launcher, reached only by a relative path.
#pragma once
