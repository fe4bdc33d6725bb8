// The licence agreement shown on the welcome page (UTF-8).
#pragma once

extern char const k_licence_text[];
