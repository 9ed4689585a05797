#include "media/media.h"

VideoJob video_job;
ProcedurePlayer procedure_player;
