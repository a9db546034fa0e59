// The JSON engine: the strict text reader, record field tables, value reads and writers.
// Start with record.h: its header comment is the guide, with a worked example.
#pragma once

#include "json/record.h"
#include "json/text_reader.h"
#include "json/writer.h"
