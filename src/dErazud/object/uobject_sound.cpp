// Free sounds and particles: play parameters, the pooled sound game data, and one-shot sounds and particle effects
// placed at an entity.
#include "dErazud/object/uobject_sound.h"

#include <cmath>
#include <new>

#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/hierarchy.h"
#include "uCore/math/xform.h"
#include "uCore/threading/threading.h"
#include "uSkeleton/interface/skeleton.h"

extern uconsole::c_int g_sound_propagation_delay;

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

// ---- the cell pool ----

constexpr size_t cell_size = 64;
constexpr unsigned cells_per_block = 256;

// A free cell. The cells of the shared list hang in chains: `next` links the cells of a chain, and the first cell of
// a chain also holds the next chain and its own chain's length.
union alignas(cell_size) pool_cell {
  struct {
    pool_cell* next;
    pool_cell* next_chain;  // first cell of a chain only
    uint32_t chain_length;  // first cell of a chain only
  } free;
  unsigned char bytes[cell_size];
};
static_assert(sizeof(pool_cell) == cell_size);
static_assert(sizeof(usound_game_data) <= cell_size && alignof(usound_game_data) <= cell_size,
              "the sound game data must fit a pool cell");

struct pool_block {
  pool_cell cells[cells_per_block];  // 16 KiB
  pool_block* next_block;
};

// Each thread keeps a few free cells of its own in front of the shared list, so that making and dropping records
// takes the shared word only once per `chain_cells` records; the cells move between the two a chain at a time.
constexpr uint32_t chain_cells = 256;

struct thread_cells {
  pool_cell* head = nullptr;
  uint32_t count = 0;
};
constinit thread_local thread_cells t_cells;  // this thread's only

class cell_pool {
 public:
  void* take() {
    thread_cells& local = t_cells;
    if (!local.head) refill(local);
    pool_cell* cell = local.head;
    if (!cell) return nullptr;
    local.head = cell->free.next;
    --local.count;
    return cell;
  }

  void give_back(void* memory) {
    thread_cells& local = t_cells;
    auto* cell = static_cast<pool_cell*>(memory);
    cell->free.next = local.head;
    local.head = cell;
    if (++local.count >= 2 * chain_cells) hand_over(local, chain_cells);
  }

  // Hands the first `n` cells of the thread's cells to the shared list as one chain.
  void hand_over(thread_cells& local, uint32_t n) {
    if (n == 0 || !local.head) return;
    pool_cell* first = local.head;
    pool_cell* last = first;
    for (uint32_t i = 1; i < n; ++i) last = last->free.next;
    local.head = last->free.next;
    local.count -= n;
    last->free.next = nullptr;
    first->free.chain_length = n;
    m_word.lock();
    first->free.next_chain = m_chains;
    m_chains = first;
    m_word.unlock();
  }

  // The shared cells and the calling thread's own (other threads' own cells are not seen).
  sound_game_data_pool_totals totals() {
    sound_game_data_pool_totals t;
    for (const pool_cell* cell = t_cells.head; cell; cell = cell->free.next) ++t.free_cells;
    m_word.lock();
    t.blocks = m_block_count;
    for (const pool_cell* chain = m_chains; chain; chain = chain->free.next_chain)
      for (const pool_cell* cell = chain; cell; cell = cell->free.next) ++t.free_cells;
    m_word.unlock();
    return t;
  }

 private:
  // The thread's cells ran out: a chain from the shared list, else a new block.
  void refill(thread_cells& local);

  threading::spin_lock m_word;  // 0 free, -1 held: guards m_chains, m_blocks and m_block_count
  pool_cell* m_chains = nullptr;
  pool_block* m_blocks = nullptr;  // every block ever carved; never freed
  uint32_t m_block_count = 0;
};

cell_pool& game_data_pool() {
  static cell_pool pool;  // constant-initialised, lives to the end of the process
  return pool;
}

// Hands a thread's own cells back to the shared list when the thread ends.
struct thread_cells_return {
  bool armed = false;
  ~thread_cells_return() {
    if (armed) game_data_pool().hand_over(t_cells, t_cells.count);
  }
};
thread_local thread_cells_return t_cells_return;

void cell_pool::refill(thread_cells& local) {
  t_cells_return.armed = true;
  m_word.lock();
  pool_cell* chain = m_chains;
  if (chain) m_chains = chain->free.next_chain;
  m_word.unlock();
  if (chain) {
    local.head = chain;
    local.count = chain->free.chain_length;
    return;
  }
  // The shared list ran dry: carve a new block without holding the word; its cells become the thread's own.
  auto* block = static_cast<pool_block*>(::operator new(sizeof(pool_block), std::align_val_t(cell_size), std::nothrow));
  if (!block) return;
  for (unsigned i = 0; i + 1 < cells_per_block; ++i) block->cells[i].free.next = &block->cells[i + 1];
  block->cells[cells_per_block - 1].free.next = nullptr;
  m_word.lock();
  block->next_block = m_blocks;
  m_blocks = block;
  ++m_block_count;
  m_word.unlock();
  local.head = &block->cells[0];
  local.count = cells_per_block;
}

const _vec3<float> nan_position{std::nanf(""), std::nanf(""), std::nanf("")};

_vec3<float> position_of(const uobject& entity) { return xform::xyz(entity.transform.row[3]); }

// The flags every entity sound starts with, from the caller's flag and the owner.
uint32_t base_flags(const uobject* owner, int flag) {
  uint32_t flags = usound::play_params::f_always | usound::play_params::f_slow_motion;
  if (flag) flags |= usound::play_params::f_looped;
  if (owner && owner->dcast_cplayer()) flags |= usound::play_params::f_player;
  if (!owner || owner->deaf_subtitles_allowed()) flags |= usound::play_params::f_deaf_subtitles;
  return flags;
}

usound::play_params base_params(const uobject* owner, int flag, unsigned int value, float parameter) {
  usound::play_params p;
  p.flags = base_flags(owner, flag);
  p.user_value = value;
  p.parameter = parameter;
  if (owner) p.voice = owner->voice();
  return p;
}

void unit_rows(_matrix<float>& m) {
  for (int i = 0; i < 3; ++i) {
    const float length = xform::row_length(m.row[i]);
    if (length > 0.f) xform::set_xyz(m.row[i], xform::mul(xform::xyz(m.row[i]), 1.f / length));
  }
}

}  // namespace

// ---- play parameters ----

usound::play_params obj_play_params(const gtl::weak_ptr<uobject>& owner, int flag, unsigned int value,
                                    float parameter) {
  const entity_ref live = owner.lock();
  return base_params(live.get(), flag, value, parameter);
}

usound::play_params obj_play_params(const gtl::weak_ptr<uobject>& owner, const _vec3<float>& position, int flag,
                                    unsigned int value, float parameter) {
  const entity_ref live = owner.lock();
  usound::play_params p = base_params(live.get(), flag, value, parameter);
  if (live && !live->dcast_cplayer()) {
    p.flags |= usound::play_params::f_position;
    p.position = position;
    p.source = live.get();
  }
  return p;
}

usound::play_params free_play_params(const gtl::weak_ptr<uobject>& owner, const _vec3<float>& position, int flag,
                                     unsigned int value, float parameter) {
  const entity_ref live = owner.lock();
  usound::play_params p = base_params(live.get(), flag, value, parameter);
  if (!live || !live->dcast_cplayer()) {
    p.flags |= usound::play_params::f_position;
    p.position = position;
  }
  return p;
}

usound::play_params obj_play_echo_params(const _vec3<float>& position, unsigned short sector, const str_shared& name,
                                         unsigned int value) {
  usound::play_params p;
  p.flags = usound::play_params::f_deaf_subtitles | usound::play_params::f_echo | usound::play_params::f_slow_motion |
            usound::play_params::f_always | usound::play_params::f_player;
  p.user_value = value;
  p.voice = name;
  p.position = position;
  p.sector = sector;
  return p;
}

usound::play_params obj_play_echo_params(const gtl::weak_ptr<uobject>& owner, unsigned int value) {
  const entity_ref live = owner.lock();
  if (!live) return obj_play_echo_params(v3f_zero, 0xFFFF, str_shared(), value);
  return obj_play_echo_params(position_of(*live), live->calc_spatial_sector(), live->voice(), value);
}

// ---- game data ----

void sound_game_data::construct(const uobject* from, const _vec3<float>& at, const _vec3<float>* also,
                                unsigned int event_type, unsigned int pulse, unsigned int delay_ms, const char*) {
  source = gtl::weak_ptr<uobject>(const_cast<uobject*>(from));
  position = at;
  uint32_t word = event_type & type_mask;
  if (also) {
    second = *also;
    word |= second_set;
  } else {
    second = v3f_zero;
  }
  const uint32_t p = pulse == none ? pulse_default : pulse & pulse_mask;
  word |= p << pulse_shift;
  const uint32_t d = delay_ms == none ? uint32_t(g_sound_propagation_delay.get_value()) : delay_ms;
  // Whole 100 ms units, held at the 8-bit top: a longer delay must not wrap round to a short one.
  const uint32_t units = d / 100 < delay_units_max ? d / 100 : delay_units_max;
  word |= units << delay_shift;
  word |= uint32_t(engine.load_generation.load(std::memory_order_relaxed) & 1) << generation_shift;
  packed = word;
}

void usound_game_data::destroy_me() {
  this->~usound_game_data();
  game_data_pool().give_back(this);
}

int usound_game_data::ignore_occlusion() const {
  if (!g_level) return 1;
  const uobject* player = g_level->player_entity();
  if (!player) return 0;
  for (entity_ref at = data.source.lock(); at; at = at->parent().lock())
    if (at.get() == player) return 1;
  return 0;
}

usound_game_data_ptr create_game_data(const uobject* source, const _vec3<float>& position,
                                                      const _vec3<float>* second, unsigned int event_type,
                                                      const char* text, unsigned int delay_ms, unsigned int pulse) {
  void* cell = game_data_pool().take();
  if (!cell) return nullptr;
  auto* record = new (cell) usound_game_data();
  record->data.construct(source, position, second, event_type, pulse, delay_ms, text);
  // The first reference: no other thread can see the record yet.
  gtl::thread_unsafe_inc_dec::inc(record);
  return usound_game_data_ptr(record, usound_game_data_ptr::adopt_t{});
}

usound_game_data_ptr create_game_data(const uobject* source, const _vector& position,
                                                      unsigned int event_type, const char* text, unsigned int delay_ms,
                                                      unsigned int pulse) {
  return create_game_data(source, _vec3<float>{position.x, position.y, position.z}, nullptr, event_type, text,
                          delay_ms, pulse);
}

usound_game_data_ptr create_game_data(const uobject* source, unsigned int event_type, const char* text,
                                                      unsigned int delay_ms, unsigned int pulse) {
  return create_game_data(source, source ? position_of(*source) : nan_position, nullptr, event_type, text, delay_ms,
                          pulse);
}

sound_game_data_pool_totals sound_game_data_pool_state() { return game_data_pool().totals(); }

// ---- one-shot sounds and particles ----

void uobject::play_free_sound(const str_shared& sound, unsigned int event_type, const char*) {
  if (!g_sound) return;
  usound::sound handle;
  g_sound->create(handle, sound);
  const _vec3<float> position = position_of(*this);
  usound::play_params params = obj_play_params(gtl::weak_ptr<uobject>(this), 0, 0, 0.f);
  params.flags |= usound::play_params::f_position;
  params.position = position;
  params.source = nullptr;
  g_sound->play(handle, params);
  usound::game_data_ptr data = create_game_data(this, position, nullptr, event_type, nullptr, 0,
                                                                sound_game_data::none);
  // A sound that already finished gets none; the handle goes without stopping the sound.
  if (handle.emitter && !handle.emitter->finished()) handle.emitter->set_game_data(std::move(data));
}

void uobject::play_free_particles(const str_shared& effect, const str_shared& attach_point, const matrix_43T& offset,
                                  int at_attach_point, int world_aligned, int at_centre, int unscaled, int) {
  _matrix<float> at = transform;
  if (unscaled && xform::is_scaled(scale)) unit_rows(at);
  const _vec3<float> c = center();
  const _vec3<float> v = lin_vel();
  play_free_particles(at, model ? skeleton() : nullptr, _vector{c.x, c.y, c.z, 1.f}, _vector{v.x, v.y, v.z, 0.f},
                      effect, attach_point, offset, at_attach_point, world_aligned, at_centre, nullptr, unscaled,
                      gtl::weak_ptr<uobject>(this));
}

void uobject::play_free_particles(const _matrix<float>& at, uskeleton::skeleton* skel, const _vector& centre,
                                  const _vector& velocity, const str_shared& effect, const str_shared& attach_point,
                                  const matrix_43T& offset, int at_attach_point, int world_aligned, int at_centre,
                                  const char*, int unscaled, const gtl::weak_ptr<uobject>& owner) {
  if (effect.size() == 0) return;
  _matrix<float> out;
  if (at_attach_point) {
    if (!skel) return;
    const uint16_t index = find_attach_point(skel->definition(), attach_point);
    if (index == attach_index_none) return;
    matrix_43T point_43;
    skel->attp_transform(index, point_43, 0);
    _matrix<float> point = xform::from_43T(point_43);
    if (unscaled) unit_rows(point);
    _matrix<float> offset_point;
    xform::multiply(offset_point, xform::from_43T(offset), point);
    xform::multiply(out, offset_point, at);
  } else {
    out = at;
    if (at_centre) out.row[3] = {centre.x, centre.y, centre.z, 1.f};
  }
  if (world_aligned) {
    const _vec4<float> rows[3] = {out.row[0], out.row[1], out.row[2]};
    for (int i = 0; i < 3; ++i) {
      const float length = unscaled ? 1.f : xform::row_length(rows[i]);
      out.row[i] = {i == 0 ? length : 0.f, i == 1 ? length : 0.f, i == 2 ? length : 0.f, 0.f};
    }
  }
  if (!g_level) return;
  const entity_ref live = owner.lock();
  gtl::weak_ptr<uobject> result;
  g_level->play_particles(xform::to_43T(out), _vec3<float>{velocity.x, velocity.y, velocity.z}, effect, nullptr,
                          str_shared(), 0xFFFFFFFFu, false, live && live->is_alive(), result);
}
