// A header below the windows, reached only by a relative path.
#pragma once
