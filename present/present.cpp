#include "present/present.h"

PresentationState presentation;
WalkState walk;
PossessState possess;
