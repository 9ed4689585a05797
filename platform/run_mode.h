#pragma once
// Whether this run is a batch run: the command line asked for outputs and no
// one sits at the window. Set once at start-up, before anything reads it.

extern bool batch_mode;
