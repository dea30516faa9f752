#include <gtest/gtest.h>

#include "asr/sound_tagger.h"
