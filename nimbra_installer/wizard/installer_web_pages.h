// The vendor's download-link server and web pages, fixed when the program is built.
#pragma once

#ifndef NIMBRA_KNOWLEDGE_BASE_URL
#error "NIMBRA_KNOWLEDGE_BASE_URL is set by the build"
#endif
#ifndef NIMBRA_SERVER_URL
#error "NIMBRA_SERVER_URL is set by the build"
#endif
#ifndef NIMBRA_TICKETS_URL
#error "NIMBRA_TICKETS_URL is set by the build"
#endif

inline constexpr char k_knowledge_base_url[] = NIMBRA_KNOWLEDGE_BASE_URL;
inline constexpr char k_tickets_url[] = NIMBRA_TICKETS_URL;
inline constexpr char k_server_url[] = NIMBRA_SERVER_URL;
