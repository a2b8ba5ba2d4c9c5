#ifndef VELKOR_PLATFORM_TABLE_OVERRIDE_H_
#define VELKOR_PLATFORM_TABLE_OVERRIDE_H_

namespace velkor::host {

/// Saves a host's whole table of system calls (the one `table()` gives)
/// and puts it back when it goes out of scope, so a test's injected faults
/// never leak into the next test.
template <typename Table, Table& (*table)()>
class TableOverride {
 public:
  TableOverride() : saved_(table()) {}
  ~TableOverride() { table() = saved_; }
  TableOverride(const TableOverride&) = delete;
  TableOverride& operator=(const TableOverride&) = delete;

 private:
  Table saved_;
};

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_TABLE_OVERRIDE_H_
