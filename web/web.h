#pragma once
// What the shell asks of the web page export and the LAN share.

#include <string>

// The share server binds its listening sockets to this address (empty: all).
void set_share_bind_address(const std::string& address);

// Shares the scene on the local network; false with the reason in error.
bool start_lan_share(std::string& error);

// Stops the share server and joins its threads; safe when it is not running.
void stop_share_server();

// Writes the self-contained web page (its writer logs its own success line);
// false with the reason in error.
bool export_web_page(const std::string& path, std::string& error);
