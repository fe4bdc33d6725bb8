// The vendor's download-link server and web pages, fixed when the program is built: the server's
// address and the site's are build settings, the pages' paths are the site's own.
#pragma once

#ifndef NIMBRA_SITE_URL
#error "NIMBRA_SITE_URL is set by the build"
#endif
#ifndef NIMBRA_SERVER_URL
#error "NIMBRA_SERVER_URL is set by the build"
#endif

inline constexpr char k_knowledge_base_url[] = NIMBRA_SITE_URL "/knowledge-base";
inline constexpr char k_tickets_url[] = NIMBRA_SITE_URL "/knowledge-base/nimbra/download-tickets/";
inline constexpr char k_server_url[] = NIMBRA_SERVER_URL;
