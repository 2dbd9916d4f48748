// The embedding calls the prompt history uses: text to vector, vector to stored bytes and back, and the cosine
// similarity of two vectors. `local()` is the built-in store: a hashed bag of words and character trigrams, good
// enough to tell close prompt texts from distant ones without a model; tests and servers may give their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace core::intelligence::prompt_history {

struct VectorStore {
  std::function<std::vector<double>(const std::string& text)> embed_text;
  std::function<std::string(const std::vector<double>& vector)> embedding_to_bytes;
  std::function<std::vector<double>(const std::string& bytes)> bytes_to_embedding;
  std::function<double(const std::vector<double>& a, const std::vector<double>& b)> cosine_similarity;

  static VectorStore local();
};

// The built-in calls, one by one.
std::vector<double> local_embed_text(const std::string& text);
// Little-endian 32-bit floats, one per dimension.
std::string local_embedding_to_bytes(const std::vector<double>& vector);
// The inverse of local_embedding_to_bytes; ValueError for a byte count that is not a multiple of 4.
std::vector<double> local_bytes_to_embedding(const std::string& bytes);
// 0.0 when either vector is all zeros; ValueError for vectors of different lengths.
double local_cosine_similarity(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace core::intelligence::prompt_history
