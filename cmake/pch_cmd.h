// The command factory, which nearly every command file includes.
#pragma once
#include "cli/pkg/cmd/utils/factory.h"
#include "cmake/pch_kinds.h"
