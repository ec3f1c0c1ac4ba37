#include "parsers/ts/src/syntax.h"
