#include "transcripts/transcripts_log.h"

Q_LOGGING_CATEGORY(lcTranscripts, "vantle.transcripts", QtInfoMsg)
