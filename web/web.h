#pragma once
// What the shell asks of the web page export and the LAN share (the share's
// own headers: web/lan_share.h, web/share_server.h).

#include <string>

// The share server binds its listening sockets to this address (empty: all).
void set_share_bind_address(const std::string& address);

// Shares the scene on the local network; false with the reason in error.
bool start_lan_share(std::string& error);

// Stops the share server and joins its threads; safe when it is not running.
void stop_share_server();

// Writes the open scene as a self-contained web page (web/web_export.h) and
// logs "[web] wrote <path> (<summary>)"; true with the summary in message,
// else false with the failure text in message.
bool export_web_page(const std::string& path, std::string& message);
