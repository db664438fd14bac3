#pragma once

#include <map>
#include <string>
#include <sys/types.h>

// A temporary directory tree, removed when the object goes.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void dir(const std::string& rel, mode_t mode = 0755) const;
  void file(const std::string& rel, const std::string& content = "", mode_t mode = 0644) const;
  void link(const std::string& rel, const std::string& target) const;
  void fifo(const std::string& rel) const;
  void socket(const std::string& rel) const;

  // Every file below the root (path relative to it) with its content;
  // directories as "DIR", symbolic links as "-> target", FIFOs and sockets
  // as "FIFO" and "SOCKET"; the mode of each, as "mode NNN", under "rel @".
  std::map<std::string, std::string> snapshot() const;

 private:
  std::string root_;
};

std::string readAll(const std::string& path);

// Removes `path` and everything below it, however deep.
void removeTree(const std::string& path);

// Returns `text` with every `from` replaced by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
