#include "tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string tmpl = (fs::temp_directory_path() / "cgpropagate-test.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);  // reachable for the unprivileged-user cases
}

TempTree::~TempTree() {
  // Give back search and write rights taken away by a test first.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(root_, ec);
}

void TempTree::dir(const std::string& rel, mode_t mode) const {
  fs::create_directories(at(rel));
  ::chmod(at(rel).c_str(), mode);
}

void TempTree::file(const std::string& rel, const std::string& content, mode_t mode) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  std::ofstream(at(rel), std::ios::binary) << content;
  ::chmod(at(rel).c_str(), mode);
}

void TempTree::link(const std::string& rel, const std::string& target) const {
  fs::create_directories(fs::path(at(rel)).parent_path());
  fs::create_symlink(target, at(rel));
}

std::map<std::string, std::string> TempTree::snapshot() const {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root_).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "DIR";
    } else {
      out[rel] = readAll(it->path().string());
    }
  }
  return out;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string underRoot(const std::string& prefix, std::initializer_list<std::string> rels) {
  std::string out;
  for (const std::string& rel : rels) out += (rel.empty() ? prefix : prefix + "/" + rel) + "\n";
  return out;
}
