// The engine implementation over SQLite (being written).
#include "dbi.h"
