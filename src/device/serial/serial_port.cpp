#include "device/serial/serial_port.hpp"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

#include "device/serial/serial_port_platform.hpp"

namespace asio = boost::asio;

namespace qn708 {

struct SerialPort::Impl {
    asio::io_context io;
    asio::serial_port port{io};
};

namespace {

// Closes the port, first giving up the exclusive hold taken at open: a tty that stays open
// elsewhere (a pty's other end) would otherwise keep refusing every later opener, this
// port's own reopen included.
void shut(asio::serial_port& port) {
    boost::system::error_code ec;
    if (port.is_open())
        serial_platform::release(port.native_handle());
    port.close(ec);
}

void configure(asio::serial_port& port, unsigned rate) {
    using base = asio::serial_port_base;
    port.set_option(base::baud_rate(rate));
    port.set_option(base::character_size(8));
    port.set_option(base::parity(base::parity::none));
    port.set_option(base::stop_bits(base::stop_bits::one));
    port.set_option(base::flow_control(base::flow_control::none));
}

}  // namespace

SerialPort::SerialPort() : _pause(std::make_unique<serial_platform::PauseTimer>()) {}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::open(const std::string& name, unsigned rate) {
    std::lock_guard lock(_mutex);
    _close_requested = false;
    _pause->rearm();
    open_locked(name, rate);
}

void SerialPort::open_locked(const std::string& name, unsigned rate) {
    _name = name;
    _rate = rate;
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    impl->port.open(name, ec);
    if (ec)
        throw SerialError("could not open port " + name + ": " + ec.message());
    serial_platform::claim(impl->port.native_handle(), name);
    try {
        configure(impl->port, rate);
    } catch (const boost::system::system_error& e) {
        shut(impl->port);
        throw SerialError("could not configure port " + name + ": " + e.what());
    }
    if (_impl)
        shut(_impl->port);
    _impl = std::move(impl);
}

void SerialPort::reopen(unsigned rate) {
    // One step under the lock: a close() either comes first, and nothing is opened, or
    // after, and closes the new port. It can never fall between the close and the open.
    std::lock_guard lock(_mutex);
    if (_close_requested)
        throw SerialError("port " + _name + " was closed");
    if (_impl) {
        shut(_impl->port);
        _impl.reset();
    }
    open_locked(_name, rate);
}

void SerialPort::close() {
    std::lock_guard lock(_mutex);
    _close_requested = true;
    if (_impl) {
        if (_io_busy) {
            // The I/O thread owns the port object while it waits; let it close from there.
            asio::post(_impl->io, [impl = _impl.get()] {
                boost::system::error_code ec;
                impl->port.cancel(ec);
                shut(impl->port);
            });
        } else {
            shut(_impl->port);
        }
    }
    _pause->interrupt();
}

bool SerialPort::is_open() const {
    std::lock_guard lock(_mutex);
    return !_close_requested && _impl && _impl->port.is_open();
}

void SerialPort::throw_if_closed() const {
    if (_close_requested || !_impl || !_impl->port.is_open()) {
        throw SerialError("port " + _name + " is not open");
    }
}

// Runs the pending operation until it completes or `timeout` passes, then cancels it and
// lets its handler run. Called without the mutex, with _io_busy set.
void SerialPort::run_io(Duration timeout, bool& done) {
    auto& io = _impl->io;
    io.restart();
    io.run_for(timeout);
    if (!done) {
        boost::system::error_code ec;
        _impl->port.cancel(ec);
        io.restart();
        io.run();
    }
}

namespace {
// Marks the port busy for one I/O call and, on the way out, completes a close() that
// arrived meanwhile.
class IoScope {
  public:
    IoScope(std::mutex& mutex, bool& busy, bool& close_requested, asio::serial_port& port)
        : _mutex(mutex), _busy(busy), _close_requested(close_requested), _port(port) {
        _busy = true;
    }
    ~IoScope() {
        std::lock_guard lock(_mutex);
        _busy = false;
        if (_close_requested)
            shut(_port);
    }
    IoScope(const IoScope&) = delete;
    IoScope& operator=(const IoScope&) = delete;

  private:
    std::mutex& _mutex;
    bool& _busy;
    bool& _close_requested;
    asio::serial_port& _port;
};
}  // namespace

std::vector<std::uint8_t> SerialPort::read(std::size_t max, Duration timeout) {
    std::vector<std::uint8_t> buffer(max);
    std::size_t received = 0;
    boost::system::error_code result;
    {
        std::unique_lock lock(_mutex);
        throw_if_closed();
        IoScope scope(_mutex, _io_busy, _close_requested, _impl->port);
        lock.unlock();
        bool done = false;
        asio::async_read(_impl->port, asio::buffer(buffer),
                         [&](const boost::system::error_code& ec, std::size_t n) {
                             result = ec;
                             received = n;
                             done = true;
                         });
        run_io(timeout, done);
    }
    std::lock_guard lock(_mutex);
    if (_close_requested)
        throw SerialError("port " + _name + " was closed");
    if (result && result != asio::error::operation_aborted) {
        throw SerialError("read from " + _name + " failed: " + result.message());
    }
    buffer.resize(received);
    return buffer;
}

void SerialPort::write(std::span<const std::uint8_t> bytes, Duration timeout) {
    boost::system::error_code result;
    bool done = false;
    {
        std::unique_lock lock(_mutex);
        throw_if_closed();
        IoScope scope(_mutex, _io_busy, _close_requested, _impl->port);
        lock.unlock();
        asio::async_write(_impl->port, asio::buffer(bytes.data(), bytes.size()),
                          [&](const boost::system::error_code& ec, std::size_t) {
                              result = ec;
                              done = true;
                          });
        run_io(timeout, done);
    }
    std::lock_guard lock(_mutex);
    if (_close_requested)
        throw SerialError("port " + _name + " was closed");
    if (result == asio::error::operation_aborted) {
        throw SerialTimeout("write to " + _name + " timed out");
    }
    if (result)
        throw SerialError("write to " + _name + " failed: " + result.message());
}

void SerialPort::discard_input() {
    std::lock_guard lock(_mutex);
    throw_if_closed();
    if (!serial_platform::discard_input(_impl->port.native_handle()))
        throw SerialError("could not discard input of " + _name);
}

void SerialPort::pause(Duration duration) {
    // The platform's own wait: on Windows a condition variable's time-out follows the system
    // timer's coarse steps.
    if (!_pause->wait(duration)) {
        std::lock_guard lock(_mutex);
        throw SerialError("port " + _name + " was closed");
    }
}

void SerialPort::set_rate(unsigned rate) {
    std::lock_guard lock(_mutex);
    if (_io_busy)
        throw std::logic_error("rate of " + _name + " changed during a read or write");
    _rate = rate;
    if (_impl && _impl->port.is_open()) {
        boost::system::error_code ec;
        _impl->port.set_option(asio::serial_port_base::baud_rate(rate), ec);
        if (ec)
            throw SerialError("could not set rate of " + _name + ": " + ec.message());
    }
}

unsigned SerialPort::rate() const {
    std::lock_guard lock(_mutex);
    return _rate;
}

}  // namespace qn708
