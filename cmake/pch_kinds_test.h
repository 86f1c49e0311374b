#pragma once
#include "cmake/pch_kinds.h"
#include "cmake/pch_test.h"
