// Values worked out from one record, remembered for as long as the record
// lives. The page's records are never changed in place: a reload, a live
// change or a detail answer brings a new object, and a record that did not
// change keeps its identity. So the list's filters, counts and sort keys are
// worked out once per record instead of on every render and every comparison.

/** `fn`, remembered per record object (for as long as the returned function lives). */
export function perRecord<T extends object, R>(fn: (record: T) => R): (record: T) => R {
  const known = new WeakMap<T, R>();
  return (record) => {
    if (known.has(record)) return known.get(record) as R;
    const value = fn(record);
    known.set(record, value);
    return value;
  };
}
