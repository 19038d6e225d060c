// Huffman code tables, bit counting and region division.
#pragma once

#include "api/context.h"
